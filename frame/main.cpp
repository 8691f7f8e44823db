#include "frame/befehle.hpp"

int main(int argc, char** argv) {
    return orvane::programm(std::vector<std::string>(argv + 1, argv + argc));
}
