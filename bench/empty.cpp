// The headless floor: a C++ program that does nothing, built and linked
// as the project's programs are. Its cost is the start and exit of a
// process.
int main() {
  return 0;
}
