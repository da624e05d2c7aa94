// The main program. Until the server and the windows exist it reports what it was built from.
#include <cstdio>

int main()
{
    std::printf("oxelMaster: foundation built; the server and the windows are not built yet.\n");
    return 0;
}
