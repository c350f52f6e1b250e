/*
 * Gives the fake service's program path, taken from a macro.
 */
#include "support/fake_model_service.hpp"

namespace tarnix::testing {

std::filesystem::path fake_model_service_program() {
  return TARNIX_FAKE_MODEL_SERVICE_PROGRAM;
}

}  // namespace tarnix::testing
