#include "hmi/py/asg_values_py.h"

#include <variant>

namespace kestrow::bind {
namespace {

using hmi::proto::asg::WireRecord;

template <class R>
using WireFields = std::remove_cvref_t<decltype(R::kWire)>;
template <class R, std::size_t I>
using WireField = std::remove_cvref_t<std::tuple_element_t<I, WireFields<R>>>;

template <WireRecord R>
class AsgRecordType {
 public:
  static const ClassSpec& spec() {
    static const ClassSpec spec = with_layout<R>({
        .name = R::kName,
        .properties = properties(),
        .slots = kSlots,
    });
    return spec;
  }

 private:
  static constexpr std::size_t kCount = std::tuple_size_v<WireFields<R>>;

  static constexpr bool read_only() {
    if constexpr (requires { R::kReadOnly; }) {
      return R::kReadOnly;
    } else {
      return false;
    }
  }

  // A record-typed attribute reads as a new object holding a copy (Convert of a record class).
  template <std::size_t I>
  static PyObject* get(PyObject* self) {
    return to_py(value_of<R>(self).*WireField<R, I>::kMember);
  }

  template <std::size_t I>
  static int set(PyObject* self, PyObject* value) {
    using T = std::remove_cvref_t<decltype(value_of<R>(self).*WireField<R, I>::kMember)>;
    // Converted before the object is touched, so a refused value changes nothing.
    T converted{};
    if (!extract(value, std::get<I>(R::kWire).name, converted)) return -1;
    Borrow borrow(borrow_of<R>(self), true);
    if (!borrow.ok()) return -1;
    value_of<R>(self).*WireField<R, I>::kMember = std::move(converted);
    return 0;
  }

  template <std::size_t I>
  static PropertySpec property_at() {
    if constexpr (read_only()) {
      return property<get<I>>(std::get<I>(R::kWire).name);
    } else {
      return property<get<I>, set<I>>(std::get<I>(R::kWire).name);
    }
  }

  static std::span<const PropertySpec> properties() {
    static const auto props = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<PropertySpec, kCount>{property_at<I>()...};
    }(std::make_index_sequence<kCount>{});
    return props;
  }

  static PyObject* str(PyObject* self) {
    const std::string text = hmi::proto::asg::text_of(value_of<R>(self));
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  }

  static inline const PyType_Slot kSlots[] = {slot(Py_tp_str, &unary<str>)};
};

}  // namespace

template <class R>
  requires WireRecord<R>
const ClassSpec& ClassOf<R>::spec() {
  return AsgRecordType<R>::spec();
}

template struct ClassOf<hmi::proto::asg::PositionData>;
template struct ClassOf<hmi::proto::asg::CartesianData>;
template struct ClassOf<hmi::proto::asg::JointData>;
template struct ClassOf<hmi::proto::asg::FrameData>;
template struct ClassOf<hmi::proto::asg::AlarmData>;
template struct ClassOf<hmi::proto::asg::TimeData>;
template struct ClassOf<hmi::proto::asg::ProgramStatus>;

}  // namespace kestrow::bind

namespace kestrow::hmi::py {

PyObject* asg_value_to_py_value(const proto::asg::AsgValue& value) {
  return std::visit([](const auto& v) { return bind::to_py(v); }, value);
}

}  // namespace kestrow::hmi::py
