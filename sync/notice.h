// A notice that names a path, for a run that will not go on: on standard
// error and on the screen, the path shown as outside text.
#ifndef TWINFOLD_SYNC_NOTICE_H_
#define TWINFOLD_SYNC_NOTICE_H_

#include <string_view>

// "twinfold: HEAD'PATH'TAIL; MORE" on standard error, where that is not the
// screen, the path quoted as ls -b does; on the screen from row, col: head,
// the path (cut in its middle to keep them to rows rows) and tail, then more
// at col on the row below.
void tell_path_notice(std::string_view head, std::string_view path, std::string_view tail,
                      std::string_view more, int row, int col, int rows);

// "twinfold: TEXT; MORE" on standard error, where that is not the screen;
// on the screen text at row, col and more at col on the row below it.
void tell_notice(std::string_view text, std::string_view more, int row, int col);

#endif  // TWINFOLD_SYNC_NOTICE_H_
