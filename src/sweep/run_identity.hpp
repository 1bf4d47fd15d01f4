// What a run is, as text: the search a record describes, and the comments
// that open a file of vectors.
#pragma once

#include <string>

#include "sweep_options.hpp"

// What a record must match for a run to resume it.
std::string search_description(const sweep_options& o);

// The comments that open a file of vectors; $readmemh skips them.
std::string vector_header(const sweep_options& o);
