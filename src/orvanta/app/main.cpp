// Placeholder entry until the console exists: says what is built so far.
#include <cstdio>

int main() {
    std::puts("Orvanta: the engine libraries are built; the console program is not part of this build yet.");
    return 0;
}
