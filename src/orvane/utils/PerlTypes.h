#pragma once

/// The Perl runtime's interpreter, scalar, code and array types, declared exactly as
/// the runtime's own headers declare them so that both may be seen by one source file.
/// Framework headers pass them only as opaque pointers: the runtime's headers define
/// macros that break several standard headers and stay inside a few source files.
struct interpreter;
typedef struct interpreter PerlInterpreter;
struct sv;
typedef struct sv SV;
struct cv;
typedef struct cv CV;
struct av;
typedef struct av AV;
