#ifndef TESSELA_FILENAMES_H
#define TESSELA_FILENAMES_H

// File-name helpers every run uses to form output and intermediate names. Paths are byte strings
// used exactly as typed; a separator is either a forward slash or a backslash, so names written
// on one platform still split correctly on the other.

#include <string>

namespace tessela
{

// Text after the last '.' of the whole path, lower-cased; empty when the path holds no '.'.
// The search does not stop at separators: "a.b/c" has the extension "b/c".
std::string GetExtension(const std::string& path);

// The path up to and including its last separator; empty when there is none.
std::string GetDirectory(const std::string& path);

// The path without the text from its last '.' on; unchanged when it holds no '.'.
std::string StripExtension(const std::string& path);

// The text after the last separator, cut before its last '.' if it holds one.
std::string GetShortName(const std::string& path);

// True when the two names denote the same existing file, so that writing one would overwrite
// the other.
bool SameFile(const std::string& first, const std::string& second);

}

#endif
