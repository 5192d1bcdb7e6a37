// Reads a password on standard input and prints its bcrypt hash (cost 12), for .env set-up.
#include <iostream>
#include <iterator>
#include <string>

#include "auth/password.hpp"

int main() {
    std::string password((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
    std::cout << kelmora::auth::hash_password(password) << '\n';
}
