#pragma once
// The system imaging layer: the decoders that the system provides for camera RAW files
// (LibRaw), the HEIF family (libheif) and fast JPEG thumbnails (libjpeg-turbo with DCT
// scaling). A source reads the frame size from the file's own header first, so that the
// caller can apply its budget before any pixel is decoded.
//
// One source per call and per thread: nothing is shared between sources, so any number
// of threads may each open and decode their own at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::imaging {

// HRESULT-style codes of imaging failures, written "0x" + 8 upper-case hex digits.
inline constexpr std::uint32_t invalid_argument = 0x80070057;
inline constexpr std::uint32_t unspecified_failure = 0x80004005;
inline constexpr std::uint32_t out_of_memory = 0x8007000E;
inline constexpr std::uint32_t component_not_found = 0x88982F50;  // no decoder takes this file
inline constexpr std::uint32_t bad_image = 0x88982F60;           // the decoder refused the data
// An errno wrapped as a Win32 error: 0x8007 and its low 16 bits.
std::uint32_t code_of_errno(int error);

struct ImagingError {
  std::string message;  // may be empty: the code alone is then the text
  std::uint32_t code = unspecified_failure;
  // The file itself could not be opened or read (missing, a folder, a FIFO or device in
  // its place, an I/O error): no decoder is to blame. `message` is then the whole cause,
  // "{system message} (os error {errno})" or "not a regular file".
  bool unreadable = false;
};

// "{message} (0x{code:08X})", or the code alone when there is no message. Meant for
// decoder failures; an unreadable file's `message` is complete as it stands.
std::string error_text(const ImagingError& error);
// The decoder's own reason: the message alone, or the code alone when there is none.
std::string reason_text(const ImagingError& error);

enum class Codec : std::uint8_t { camera_raw, heif, jpeg };

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decoded pixels: RGBA, straight alpha, rows top to bottom. `full` is the size of the
// whole picture at scale 1; `width` × `height` may be smaller when the decoder stopped
// at a reduced scale.
struct Pixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FrameSize full;
};

class Decoder;

// An opened image file whose header has been read.
class Source {
 public:
  // Opens the file once and only when it is a regular file (anything else fails at once,
  // never waits, and is `unreadable`), and reads the header from that open file.
  static std::expected<Source, ImagingError> open(const std::string& path, Codec codec);

  // The frame size from the header (camera RAW: the file's own size information).
  FrameSize size() const;
  // True when the pixels come back already turned by the file's own transforms
  // (HEIF rotation and mirror boxes), so no EXIF orientation may be applied again.
  bool turns_itself() const;
  // Decodes the frame. With `at_least` (a thumbnail), the result may be smaller than the
  // frame but covers that size: JPEG DCT scaling, RAW half size, a HEIF picture shrunk
  // after decoding, or the picture that the file carries for thumbnails (a HEIF
  // thumbnail item, a camera's JPEG) when it covers that size and has the frame's
  // aspect within 1%. `full` is then the frame's size, so scaling the result to the
  // frame's fitted sides gives the sides and the orientation of the whole picture.
  // Call at most once.
  std::expected<Pixels, ImagingError> decode(std::optional<FrameSize> at_least);

  Source(Source&&) noexcept;
  Source& operator=(Source&&) noexcept;
  ~Source();

 private:
  explicit Source(std::unique_ptr<Decoder> decoder);
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace platform::imaging
