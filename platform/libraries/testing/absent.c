// A lazily bound library that the test's program never finds: its folder is on no search path.
int velto_absent_answer(void) { return 42; }
