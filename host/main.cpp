// The browser program's entry.
#include "host/process_entry.h"

int main(int argc, char** argv) { velto_host::Main(argc, argv); }
