// Functions of a shared library that only some runs need, loaded on first
// use with dlopen(): linking it would cost every run its memory and
// start-up time.
#pragma once

#include <dlfcn.h>

#include <cstdint>

// Looks `name` up in `library` (a dlopen() handle) into `function`, typed
// as declared in the library's header; false when it is missing.
template <class Function>
bool findSymbol(void* library, const char* name, Function& function) {
  void* symbol = dlsym(library, name);
  function = reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(symbol));
  return symbol != nullptr;
}
