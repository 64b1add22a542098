#include "app/cli.hpp"

int main(int argc, char** argv) { return ferry::app::run(argc, argv); }
