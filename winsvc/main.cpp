#include <cstdio>
int main() {
    std::fputs("usage: install | uninstall | stop | service | tunnel FILE | call JSON\n", stderr);
    return 1;
}
