// The Windows start-up code of MinGW can expand wildcards in the command line
// before main sees it, as a Unix shell would. Entry names may hold '*' and '?'
// (as in *lava1, a liquid texture), and an archive name is a name, not a
// pattern, so every argument must reach main exactly as typed. The start-up
// code reads this switch by name: MinGW-w64 calls it _dowildcard, the older
// MinGW _CRT_glob; defining it here keeps whatever default the runtime was
// built with from applying.
#ifdef _WIN32
int _dowildcard = 0;
int _CRT_glob = 0;
#endif
