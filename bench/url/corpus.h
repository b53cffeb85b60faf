// A fixed corpus of realistic addresses for the URL benchmark, the same on every run.
#pragma once

#include <string>
#include <vector>

namespace bench {

std::vector<std::string> url_corpus(std::size_t count);

}  // namespace bench
