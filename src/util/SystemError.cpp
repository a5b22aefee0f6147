/*
 * Wraps errno values as generic-category errors, to throw or to return; both throwing forms end in
 * the two-argument one.
 */
#include "util/SystemError.h"

#include <cerrno>

namespace tolvane {

void throwErrno(const std::string& what) { throwErrno(errno, what); }

void throwErrno(int error, const std::string& what) { throw std::system_error(error, std::generic_category(), what); }

std::error_code lastErrno() { return {errno, std::generic_category()}; }

}  // namespace tolvane
