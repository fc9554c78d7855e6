#pragma once

// Tells the bundle how to build the program's own views (rows, header, their parts) when an
// interface file names them. Safe to call more than once.
namespace ViewClasses {
void registerAll();
}
