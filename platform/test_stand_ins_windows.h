// What the shared test support takes from POSIX, declared for the Windows
// cross build of the unit tests: MinGW has no mkdtemp, which
// tests/support/test_dir.cpp calls. cmake/windows-subset.cmake includes
// this header into that file alone; the definitions are in
// test_stand_ins_windows.cpp, linked into test programs, never the product.
#pragma once

extern "C" char* mkdtemp(char* name_template);
