#include "frame/befehle.hpp"
#include "plattform/anschluss.hpp"

int main(int argc, char** argv) {
    orvane::plattform_anschliessen();
    return orvane::programm(std::vector<std::string>(argv + 1, argv + argc));
}
