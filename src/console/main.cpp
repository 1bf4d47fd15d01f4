#include "console_front_end.hpp"

int main() {
    return run_division_trace();
}
