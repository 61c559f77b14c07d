// jbig_hello: a C++ hello-world, the start-up baseline the program's own
// start-up is measured against (same compiler, flags and C++ runtime).
#include <iostream>

int main() {
    std::cout << "hello, world\n";
    return 0;
}
