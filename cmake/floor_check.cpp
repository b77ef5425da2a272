// The program of a floor check (cmake/QarvelLayer.cmake): linking it with a
// whole daemon library and the libraries below it is the check; it never runs.
int main() { return 0; }
