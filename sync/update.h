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
void update_pair(const ControlRecord& rec, PairState& st, RecordBuffer& control_rec,
                 const RunOptions& options = RunOptions{});
// The error line of a line too long for the record buffer goes on with the
// rest of the line as it is read, and ends with end_error_line.
void show_error_line_rest(std::string_view rest);
void end_error_line();

#endif  // TWINFOLD_SYNC_UPDATE_H_
