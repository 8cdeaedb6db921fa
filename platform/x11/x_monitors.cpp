/*
 * Lists the active monitors of an X screen with their geometry, an id and a readable name.
 * read_monitors asks RandR for the monitors, fetches the EDID of the first output through
 * read_edid, and parse_edid turns that into an identity. Without a usable EDID the connector name
 * serves as both id and name. No state is kept between calls, and the replies from Xlib are held
 * by smart pointers that free them on every return path.
 */
#include "x_monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {
namespace {

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

}  // namespace

// Needs a full 128-byte base block with its fixed header; the offsets read below stay under 126,
// so the one size check covers them. Without a name descriptor the name stays empty, but the
// identity is still returned.
std::optional<EdidIdentity> parse_edid(const unsigned char* data, size_t size) {
  static const unsigned char header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (size < 128 || !std::equal(header, header + 8, data)) return std::nullopt;
  // The maker is three 5-bit letters, 1 for A, stored high byte first; product and serial are
  // stored low byte first. Bytes 04 43 34 12 01 00 00 00 become ABC1234#00000001.
  const unsigned maker = (data[8] << 8) | data[9];
  const char letters[4] = {static_cast<char>('@' + ((maker >> 10) & 0x1F)),
                           static_cast<char>('@' + ((maker >> 5) & 0x1F)),
                           static_cast<char>('@' + (maker & 0x1F)), 0};
  const unsigned product = data[10] | (data[11] << 8);
  const uint32_t serial =
      data[12] | (data[13] << 8) | (data[14] << 16) | (static_cast<uint32_t>(data[15]) << 24);
  EdidIdentity edid;
  edid.maker_product_serial = fmt::format("{}{:04X}#{:08X}", letters, product, serial);
  // Display descriptors: the monitor name is tag 0xFC, up to 13 bytes ended by a line feed.
  for (int offset = 54; offset <= 108; offset += 18) {
    const unsigned char* d = data + offset;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name;
    for (int i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i) {
      if (d[i] >= 0x20 && d[i] < 0x7F) name += static_cast<char>(d[i]);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    edid.name = name;
  }
  return edid;
}

namespace {

std::optional<EdidIdentity> read_edid(::Display* display, RROutput output) {
  // True means look up without creating: None comes back when the server has no atom of that name.
  const Atom edid_atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* raw = nullptr;
  // The length counts 32-bit units, so 256 allows up to 1024 bytes.
  if (XRRGetOutputProperty(display, output, edid_atom, 0, 256, False, False, AnyPropertyType, &type,
                           &format, &items, &after, &raw) != Success) {
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (!data || format != 8) return std::nullopt;
  return parse_edid(data.get(), items);
}

std::optional<std::string> atom_name(::Display* display, Atom atom) {
  std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(display, atom));
  if (!name) return std::nullopt;
  return std::string(name.get());
}

}  // namespace

std::vector<MonitorDesc> read_monitors(::Display* display) {
  std::vector<MonitorDesc> result;
  const Window root = DefaultRootWindow(display);
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(
      XRRGetMonitors(display, root, True, &count), &XRRFreeMonitors);
  if (!monitors) return result;
  // The Current form returns what the server already knows instead of probing the outputs again,
  // which keeps repeated listings cheap.
  std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
      XRRGetScreenResourcesCurrent(display, root), &XRRFreeScreenResources);

  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors.get()[i];
    MonitorDesc desc;
    desc.handle = m.name;
    desc.primary = m.primary != 0;
    desc.left = m.x;
    desc.top = m.y;
    desc.width = m.width;
    desc.height = m.height;

    std::optional<std::string> connector;
    std::optional<EdidIdentity> edid;
    if (m.noutput > 0 && resources) {
      std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> output(
          XRRGetOutputInfo(display, resources.get(), m.outputs[0]), &XRRFreeOutputInfo);
      if (!output) continue;  // its device cannot be read: leave it out
      connector = std::string(output->name, static_cast<size_t>(output->nameLen));
      edid = read_edid(display, m.outputs[0]);
    } else {
      connector = atom_name(display, m.name);  // a monitor made by hand, without an output
    }
    if (!connector) continue;

    // With an EDID the id looks like DP-1#ABC1234#00000001, so it changes when another monitor is
    // plugged into the same connector; without one it is just DP-1.
    desc.id = edid ? *connector + "#" + edid->maker_product_serial : *connector;
    desc.name = edid && !edid->name.empty() ? edid->name : *connector;
    result.push_back(std::move(desc));
  }
  return result;
}

}  // namespace platform::x11
