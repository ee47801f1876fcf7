// Orvanta: the broadcast server and operator console.
#include "orvanta/console/program_entry.h"

int main(int argc, char** argv) { return orvanta::RunOrvanta(argc, argv); }
