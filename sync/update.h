#ifndef TWINFOLD_SYNC_UPDATE_H_
#define TWINFOLD_SYNC_UPDATE_H_

#include <cstdint>
#include <string_view>

#include "sync/control_record.h"
#include "sync/pair_state.h"
#include "sync/run_options.h"

constexpr size_t kCopyBlock = 16384;

// Carries out st.action_sw: copies for 'A' and 'B', a settled line in
// control_rec for 'A', 'B' and 'D', the error line for 'E'. A copy that
// cannot be made safely turns into 'E'. No file of the pair is open on return.
// A dry run checks what a copy would need and changes nothing; it and a
// verbose run name each copy on standard error where that is not the screen.
// With options.batch (never with options.verbose, whose lines name each copy
// as it is made) a small copy over an existing file waits in the batch
// with its settled line: true then, and the caller writes no line.
bool update_pair(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                 const RunOptions& options = RunOptions{});

// The batch of waiting copies and the lines held behind them.
bool batch_open();
bool batch_full();
// Whether a side of st is a file a waiting copy is to replace: the batch must
// be committed, and the pair inspected again, before it is decided.
bool batch_names(const PairState& st);
// A line that follows a waiting copy: written when the batch is.
void batch_hold(const RecordBuffer& line);
// Syncs the waiting copies together, renames them in order and writes every
// held line; a copy whose commit failed is reported and gets its line as
// read. The number of such copies.
int batch_flush(TextWriter& work);
// A stop: every waiting copy is abandoned, its target left as it was.
void batch_drop();
// The error line of a line too long for the record buffer goes on with the
// rest of the line as it is read, and ends with end_error_line.
void show_error_line_rest(std::string_view rest);
void end_error_line();

#endif  // TWINFOLD_SYNC_UPDATE_H_
