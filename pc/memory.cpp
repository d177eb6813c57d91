/*
 * Allocates the zeroed 1 MiB address space.
 */
#include "memory.h"

#include <new>

namespace pc {

Memory::Memory() : bytes_(static_cast<uint8_t*>(std::calloc(kMemorySize, 1))) {
    // calloc signals failure with null, never an exception.
    if (!bytes_) throw std::bad_alloc();
}

}  // namespace pc
