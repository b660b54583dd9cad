// The control file as --add reads and extends it: the paths its lines name,
// its bytes carried over as they are, and the lines of new pairs.
#ifndef TWINFOLD_SYNC_ADD_CONTROL_H_
#define TWINFOLD_SYNC_ADD_CONTROL_H_

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "os/status.h"
#include "os/text_file.h"

// Calls note with the two decoded paths of every line that is no comment,
// no blank line and not too long for the buffer (either may be empty).
// False when a read failed.
bool read_named_paths(TextReader& control,
                      const std::function<void(std::string_view, std::string_view)>& note);
// The bytes of the file open at fd up to the end of its text (its first
// Ctrl-Z, or its end) to work as they are, then a line end where the last
// line has none; *text_end receives where the text ended.
Status copy_lines_as_read(int fd, TextWriter& work, off_t* text_end);
// The bytes from text_end to the end of the file, a Ctrl-Z first, as they are.
Status copy_after_text(int fd, off_t text_end, TextWriter& work);
// Whether the line of a new pair of these paths, and every settled line a
// run can make of it, fits the record buffer, and each path a path's room.
bool pair_line_fits(std::string_view path_a, std::string_view path_b);
// "PATH_A PATH_B" and a line end, the paths escaped.
void write_pair_line(TextWriter& work, std::string_view path_a, std::string_view path_b);

#endif  // TWINFOLD_SYNC_ADD_CONTROL_H_
