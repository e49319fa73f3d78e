// The MinGW-w64 start-up code expands wildcards in the command line before
// main sees it, as a Unix shell would. Entry names may hold '*' and '?' (as in
// *lava1, a liquid texture), and an archive name is a name, not a pattern, so
// every argument reaches main exactly as typed. The runtime looks this
// variable up by name at start-up; defining it is the whole switch.
#ifdef _WIN32
int _CRT_glob = 0;
#endif
