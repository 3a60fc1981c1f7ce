#pragma once
// Copies out of a file mapping that may shrink under us. A mapping's pages past its file's end
// (another process truncated the file after it was mapped) raise SIGBUS when touched, which would
// end the process; a copy made here answers false instead.
//
// The first copy installs a SIGBUS handler for the whole process. It acts only for a fault inside
// a copy of this kind, on the thread making it; any other SIGBUS goes to the handler that was
// there before (the default one ends the process as it would have).
#include <cstddef>

namespace kv::platform {

// Copies `size` bytes from `from` (inside a mapping) to `to` (ordinary memory). False when part of
// `from` is no longer backed by the file: `to` may then hold part of the bytes.
bool copy_from_mapping(void* to, const void* from, size_t size);

}  // namespace kv::platform
