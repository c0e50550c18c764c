#ifndef TESSELA_FUZZSUPPORT_H
#define TESSELA_FUZZSUPPORT_H

// What every fuzz target shares: the readers read files, so each input is written to a file of
// its own (in memory-backed storage when there is one), and the toolkit's and the program's
// messages are silenced so that the fuzzer's own output stays readable.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessela
{

namespace FuzzSupport
{
// Silences toolkit messages and standard output; call once.
void Quiet();

// Writes the bytes to a per-process file with the given extension and returns its name.
std::string WriteInput(const std::uint8_t* data, std::size_t size, const std::string& extension);
}

}

#endif
