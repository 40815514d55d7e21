#include "app/process_entry.h"

int main(int argc, char** argv) { return vorlane::app::runProcess(argc, argv); }
