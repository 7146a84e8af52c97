#pragma once

namespace tavrolin::python {

// A function of the interpreter by name, looked up at run time (the one
// build serves every version, and the limited API leaves some out); nullptr
// where this interpreter has none of that name.
void* interpreter_symbol(const char* name);

// Whether the module may be made in the interpreter importing it: the main
// interpreter, or a sub-interpreter sharing its GIL and its object allocator
// (the types and exception classes the module makes are the process's, used
// from every interpreter it is loaded in). False with an ImportError set
// saying so for one with a GIL or an allocator of its own, which CPython
// makes from 3.12 on.
bool loads_in_this_interpreter();

}  // namespace tavrolin::python
