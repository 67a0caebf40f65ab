// Order of the netlister library's load-time work, as GCC constructor
// priorities (a lower number runs first, and all of them before the static
// objects of default priority): the module state is prepared, then the
// library's runtime classes register themselves, then the library attaches
// itself to the host's module chain.
#pragma once

#define PCBN_PRIORITY_PREPARE 101
#define PCBN_PRIORITY_CLASSES 102
#define PCBN_PRIORITY_ATTACH 103
