#include "app/run.h"

int main(int argc, char** argv) { return tavelo::run(argc, argv); }
