#ifndef TESSELA_SCANLIST_H
#define TESSELA_SCANLIST_H

// The scan list of the alignment run: a plain text file naming one scan file per line.

#include <string>
#include <vector>

namespace tessela
{

// Fills names with the listed scan names, in order. Lines may end in LF or CRLF and the last
// line needs no line end; blanks and tabs around a name are dropped and blank lines are skipped.
// Every other line is one name, used as written. Prints "Read <n> surface names" and returns
// true for two or more names; otherwise prints "Could not open <file> for reading" or "Less than
// 2 filenames read" on standard error and returns false.
bool ReadScanList(const std::string& listFileName, std::vector<std::string>& names);

}

#endif
