#ifndef TWINFOLD_SYNC_RUN_OPEN_H_
#define TWINFOLD_SYNC_RUN_OPEN_H_

#include <sys/stat.h>

#include "os/text_file.h"

// Opens the control file for reading into control and the work file for
// writing into work (a discarding writer in a dry run), or reports why the
// run cannot start, as "control: REASON" on standard error and "can not
// open PATH " on standard output; read_stat receives the control file as
// it was opened.
bool open_run_files(const char* control_path, TextReader& control, TextWriter& work,
                    struct stat* read_stat, bool dry_run);

#endif  // TWINFOLD_SYNC_RUN_OPEN_H_
