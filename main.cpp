#include <cstdio>

int main() {
  std::puts("vantomir: start-up not built yet");
  return 0;
}
