// Export macro of the parser library stand-in.
//
// The parser classes have two homes: the parser library defines most of
// their members, and the library that carries the small members (the
// netlister; BNF_MEMBERS_BUILD while it is compiled) defines and exports the
// rest. On Windows a class is exported or imported as a whole, so each of
// the two marks the classes as its own exports (dllexport) while it is built:
// the members it defines leave it, and the members the other defines come
// in through that one's import library. A program that links the carried
// members statically (BNF_MEMBERS_STATIC) imports no class as a whole: its
// calls of the parser library's members go through the import library.
#pragma once

#include "pcbn/export.h"

#if defined(BNF_BUILD) || defined(BNF_MEMBERS_BUILD)
#  define BNF_API PCBN_DECL_EXPORT
#elif defined(BNF_MEMBERS_STATIC) && defined(_WIN32)
#  define BNF_API
#else
#  define BNF_API PCBN_DECL_IMPORT
#endif
