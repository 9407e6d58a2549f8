// The driver's program: its body, with the library, lives in a shared object
// (see CMakeLists.txt).
extern "C" int CostDriverMain(int argc, char** argv);

int main(int argc, char** argv) { return CostDriverMain(argc, argv); }
