// VeltoPluginHost: runs one JavaScript plug-in for the browser over the line channel.
#include "plugin-host/host_main.h"

int main(int argc, char** argv) { velto::pluginhost::hostMain(argc, argv); }
