// Boost.JSON compiled into the fuzz build itself, so the parser is instrumented as well.
#include <boost/json/src.hpp>
