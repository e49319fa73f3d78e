#include <cstdio>
#include <cstdlib>

int main()
{
    std::fputs("Usage: lumpex [-h] [-v] [-c] [-d <directory>] file.wad [entryname...]\n", stderr);
    return 1;
}
