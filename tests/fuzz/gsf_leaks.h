#pragma once
// libgsf's compound-file opener leaks what it had built when it refuses a
// broken directory (gsf_infile_msole_new returns nothing, so there is
// nothing of ours to free). Its frames are named only when malloc records
// the whole stack, so the targets that reach it ask for that, and leave
// that one library frame out of the leak report; every other leak still
// ends the run.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:gsf_infile_msole_new\n"; }
