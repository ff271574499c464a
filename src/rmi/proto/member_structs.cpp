/*
 * Converts JointAngles to and from a nine-float array, with J1 at index 0 and J9 at index 8.
 */
#include "rmi/proto/member_structs.h"

namespace kestrow::rmi::proto::member_structs {

std::array<float, 9> JointAngles::as_array() const { return {j1, j2, j3, j4, j5, j6, j7, j8, j9}; }

JointAngles JointAngles::from_array(const std::array<float, 9>& v) {
  // Mirrors as_array's order, so from_array(a.as_array()) gives back a.
  return JointAngles{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

}  // namespace kestrow::rmi::proto::member_structs
