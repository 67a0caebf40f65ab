/* Symbol visibility shared by every library of the project. Everything is
 * built hidden; a library marks what it exports with its own macro, defined
 * the same way in each:
 *
 *   #if defined(NAME_BUILD)
 *   #  define NAME_API PCBN_DECL_EXPORT
 *   #else
 *   #  define NAME_API PCBN_DECL_IMPORT
 *   #endif
 *
 * where NAME_BUILD is defined only while that library itself is compiled.
 * Compiles as C and as C++. */
#ifndef PCBN_EXPORT_H
#define PCBN_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  define PCBN_DECL_EXPORT __declspec(dllexport)
#  define PCBN_DECL_IMPORT __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#  define PCBN_DECL_EXPORT __attribute__((visibility("default")))
#  define PCBN_DECL_IMPORT __attribute__((visibility("default")))
#else
#  define PCBN_DECL_EXPORT
#  define PCBN_DECL_IMPORT
#endif

#endif
