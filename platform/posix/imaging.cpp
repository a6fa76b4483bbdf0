// The system imaging layer on Linux: LibRaw (thread-safe build) for camera RAW files,
// libheif for HEIC/HEIF/AVIF, libjpeg-turbo for DCT-scaled JPEG decoding.
#include "platform/imaging.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <sys/stat.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/jpeg.h"

namespace platform::imaging {

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual FrameSize size() const = 0;
  virtual bool turns_itself() const { return false; }
  virtual std::expected<Pixels, ImagingError> decode(std::optional<FrameSize> at_least) = 0;
};

namespace {

// The JPEG decoder works from memory; no JPEG larger than this is read whole.
constexpr std::uint64_t largest_jpeg_file = std::uint64_t{2} << 30;

// The file could not be opened or read: the system's text says why.
ImagingError read_failure(OsError error) { return {os_error_text(error), code_of_errno(error.code), true}; }

// ---- the photo file, opened once ----

// The libraries read this open file, never the path again: a FIFO or device put in the
// photo's place would make a blocking open of theirs wait for good.
struct OpenedFile {
  ReadFile file;
  std::uint64_t length = 0;
};

std::expected<OpenedFile, ImagingError> open_regular_file(const std::string& path) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(read_failure(file.error()));
  struct stat info {};
  if (::fstat(file->descriptor(), &info) != 0) return std::unexpected(read_failure(OsError{errno}));
  if (!S_ISREG(info.st_mode)) return std::unexpected(ImagingError{"not a regular file", invalid_argument, true});
  return OpenedFile{std::move(*file), static_cast<std::uint64_t>(info.st_size)};
}

struct StreamCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// A buffered stream of its own over the opened file, for the libraries that read in
// many small pieces.
std::expected<Stream, ImagingError> stream_of(const OpenedFile& opened) {
  const int copy = ::fcntl(opened.file.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(read_failure(OsError{errno}));
  Stream stream(::fdopen(copy, "rb"));
  if (!stream) {
    const int error = errno;
    ::close(copy);
    return std::unexpected(read_failure(OsError{error}));
  }
  return stream;
}

// The most bytes that decoding a file's own thumbnail picture may allocate.
constexpr std::uint64_t largest_thumbnail_bytes = std::uint64_t{512} << 20;

// A picture that the file carries for thumbnails may stand in for the primary image
// when it covers the asked sides and has the primary's aspect within 1%, so that
// scaling it to the primary's fitted sides distorts nothing visibly.
bool may_stand_in(FrameSize picture, FrameSize primary, FrameSize wanted) {
  if (picture.width < wanted.width || picture.height < wanted.height) return false;
  if (primary.width == 0 || primary.height == 0) return false;
  const double ratio = (static_cast<double>(picture.width) * primary.height) /
                       (static_cast<double>(picture.height) * primary.width);
  return std::abs(ratio - 1.0) <= 0.01;
}

// ---- camera RAW (LibRaw) ----

struct RawCloser {
  void operator()(libraw_data_t* raw) const { libraw_close(raw); }
};

// LibRaw's default handlers print to the error stream; failures reach the user as results.
void quiet_data_error(void*, const char*, const int) {}
void quiet_memory_error(void*, const char*, const char*) {}

// LibRaw reads the opened file through this, as its own stdio stream would.
class RawStream final : public LibRaw_abstract_datastream {
 public:
  RawStream(Stream stream, std::uint64_t length) : stream_(std::move(stream)), length_(static_cast<INT64>(length)) {}
  int valid() override { return stream_ != nullptr; }
  int read(void* buffer, size_t size, size_t count) override {
    const std::size_t done = std::fread(buffer, size, count, stream_.get());
    if (done < count) note_read_error();
    return static_cast<int>(done);
  }
  int seek(INT64 offset, int whence) override { return ::fseeko(stream_.get(), offset, whence); }
  INT64 tell() override { return ::ftello(stream_.get()); }
  INT64 size() override { return length_; }
  int get_char() override {
    const int c = getc_unlocked(stream_.get());
    if (c == EOF) note_read_error();
    return c;
  }
  char* gets(char* text, int size) override {
    char* line = std::fgets(text, size, stream_.get());
    if (!line) note_read_error();
    return line;
  }
  int scanf_one(const char* format, void* value) override {
    const int matched = std::fscanf(stream_.get(), format, value);
    if (matched < 1) note_read_error();
    return matched;
  }
  int eof() override { return std::feof(stream_.get()); }
  void* make_jas_stream() override { return nullptr; }

  // The first read that the system failed, as opposed to one that met the end of the file.
  std::optional<OsError> read_error() const { return read_error_; }

 private:
  void note_read_error() {
    const int error = errno;
    if (!read_error_ && std::ferror(stream_.get())) read_error_ = OsError{error != 0 ? error : EIO};
  }

  Stream stream_;
  INT64 length_;
  std::optional<OsError> read_error_;
};

// LibRaw is the decoder for every RAW kind, so whatever it does not take is refused data,
// never a missing decoder.
ImagingError raw_failure(int code, const RawStream& stream) {
  if (auto error = stream.read_error()) return read_failure(*error);
  // LibRaw names a file that ends early or does not hold what its structure says an
  // "Input/output error", although every read succeeded: its text for damaged data says
  // what happened.
  if (code == LIBRAW_IO_ERROR) code = LIBRAW_DATA_ERROR;
  const char* text = libraw_strerror(code);
  std::uint32_t hresult = unspecified_failure;
  switch (code) {
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_MEMPOOL_OVERFLOW:
      hresult = out_of_memory;
      break;
    case LIBRAW_FILE_UNSUPPORTED:
    case LIBRAW_DATA_ERROR:
    case LIBRAW_TOO_BIG:
      hresult = bad_image;
      break;
    default:
      break;
  }
  return {text ? text : "", hresult};
}

class RawDecoder final : public Decoder {
 public:
  RawDecoder(libraw_data_t* raw, std::unique_ptr<RawStream> stream) : stream_(std::move(stream)), raw_(raw) {}
  FrameSize size() const override { return {raw_->sizes.width, raw_->sizes.height}; }

  std::expected<Pixels, ImagingError> decode(std::optional<FrameSize> at_least) override {
    if (at_least) {
      if (auto pixels = camera_jpeg(*at_least)) return std::move(*pixels);
    }
    return processed(at_least);
  }

 private:
  // The camera's own JPEG, DCT-scaled to the smallest scale that still covers the
  // wanted sides. It is stored unturned like the sensor data, so the caller's EXIF
  // orientation applies to it alike. Nothing when it cannot stand in or fails to
  // decode: the sensor data is then processed as usual.
  std::optional<Pixels> camera_jpeg(FrameSize wanted) {
    const FrameSize frame = size();
    // Non-square pixels and turned sensors come out of processing in other sides than
    // the frame's; only a plain frame is a known target.
    if (raw_->sizes.pixel_aspect != 1.0) return std::nullopt;
    if (libraw_unpack_thumb(raw_.get()) != LIBRAW_SUCCESS) return std::nullopt;
    const libraw_thumbnail_t& thumbnail = raw_->thumbnail;
    if (thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG || !thumbnail.thumb || thumbnail.tlength == 0) return std::nullopt;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(thumbnail.thumb), thumbnail.tlength);
    auto header = jpeg::read_header(bytes);
    if (!header || !may_stand_in({header->width, header->height}, frame, wanted)) return std::nullopt;
    auto image = jpeg::decode(bytes, jpeg::Header{wanted.width, wanted.height}, largest_thumbnail_bytes);
    if (!image) return std::nullopt;
    return Pixels{std::move(image->rgba), image->width, image->height, frame};
  }

  std::expected<Pixels, ImagingError> processed(std::optional<FrameSize> at_least) {
    const FrameSize frame = size();
    // Half size skips demosaicing; only where it maps plainly onto the full frame.
    const bool plain_geometry = raw_->sizes.pixel_aspect == 1.0;
    const bool half = at_least && plain_geometry && frame.width / 2 >= at_least->width &&
                      frame.height / 2 >= at_least->height;
    raw_->params.half_size = half ? 1 : 0;
    if (const int code = libraw_unpack(raw_.get()); code != LIBRAW_SUCCESS) {
      return std::unexpected(raw_failure(code, *stream_));
    }
    if (const int code = libraw_dcraw_process(raw_.get()); code != LIBRAW_SUCCESS) {
      return std::unexpected(raw_failure(code, *stream_));
    }
    int code = LIBRAW_SUCCESS;
    libraw_processed_image_t* image = libraw_dcraw_make_mem_image(raw_.get(), &code);
    if (!image) {
      return std::unexpected(raw_failure(code == LIBRAW_SUCCESS ? LIBRAW_UNSPECIFIED_ERROR : code, *stream_));
    }
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(image,
                                                                                         libraw_dcraw_clear_mem);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1) ||
        image->width == 0 || image->height == 0) {
      return std::unexpected(ImagingError{"Unexpected processed image layout", bad_image});
    }
    const std::size_t count = static_cast<std::size_t>(image->width) * image->height;
    if (image->data_size < count * image->colors) {
      return std::unexpected(ImagingError{"Processed image is shorter than its sides", bad_image});
    }
    Pixels pixels;
    pixels.width = image->width;
    pixels.height = image->height;
    // A half-size picture stands for the frame only when it is half of it (sensors
    // stored turned by 45° come out in other proportions).
    const std::uint32_t doubled_width = image->width * 2U;
    const std::uint32_t doubled_height = image->height * 2U;
    const bool halved = half && doubled_width + 2 >= frame.width && doubled_width <= frame.width + 2 &&
                        doubled_height + 2 >= frame.height && doubled_height <= frame.height + 2;
    pixels.full = halved ? frame : FrameSize{image->width, image->height};
    pixels.rgba.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* source = image->data + i * image->colors;
      std::uint8_t* target = pixels.rgba.data() + i * 4;
      target[0] = source[0];
      target[1] = image->colors == 3 ? source[1] : source[0];
      target[2] = image->colors == 3 ? source[2] : source[0];
      target[3] = 255;
    }
    return pixels;
  }

  std::unique_ptr<RawStream> stream_;  // read by raw_ until it is closed
  std::unique_ptr<libraw_data_t, RawCloser> raw_;
};

std::expected<std::unique_ptr<Decoder>, ImagingError> open_raw(const OpenedFile& opened) {
  auto stream = stream_of(opened);
  if (!stream) return std::unexpected(stream.error());
  auto input = std::make_unique<RawStream>(std::move(*stream), opened.length);
  libraw_data_t* handle = libraw_init(0);
  if (!handle) return std::unexpected(ImagingError{"Cannot create a RAW processor", out_of_memory});
  RawStream* reader = input.get();
  auto decoder = std::make_unique<RawDecoder>(handle, std::move(input));
  libraw_set_dataerror_handler(handle, quiet_data_error, nullptr);
  libraw_set_memerror_handler(handle, quiet_memory_error, nullptr);
  // The caller turns the picture by the EXIF orientation; LibRaw must not turn it too.
  handle->params.user_flip = 0;
  handle->params.output_bps = 8;
  handle->params.use_camera_wb = 1;
  // The C interface takes no stream; its handle is the data of the C++ object it fronts.
  if (const int code = static_cast<LibRaw*>(handle->parent_class)->open_datastream(reader); code != LIBRAW_SUCCESS) {
    return std::unexpected(raw_failure(code, *reader));
  }
  if (handle->sizes.width == 0 || handle->sizes.height == 0) {
    return std::unexpected(ImagingError{"The RAW file has no image", bad_image});
  }
  return decoder;
}

// ---- HEIC, HEIF, AVIF (libheif) ----

ImagingError heif_failure(const heif_error& error) {
  std::uint32_t hresult = unspecified_failure;
  switch (error.code) {
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
    case heif_error_Plugin_loading_error:
      hresult = component_not_found;
      break;
    case heif_error_Memory_allocation_error:
      hresult = out_of_memory;
      break;
    case heif_error_Invalid_input:
    case heif_error_Decoder_plugin_error:
      hresult = bad_image;
      break;
    default:
      break;
  }
  return {error.message ? error.message : "", hresult};
}

// libheif reads the opened file through these.
struct HeifInput {
  Stream stream;
  std::uint64_t length = 0;
};

std::int64_t heif_position(void* input) { return ::ftello(static_cast<HeifInput*>(input)->stream.get()); }
int heif_read(void* data, size_t size, void* input) {
  return std::fread(data, 1, size, static_cast<HeifInput*>(input)->stream.get()) == size ? 0 : 1;
}
int heif_seek(std::int64_t position, void* input) {
  return ::fseeko(static_cast<HeifInput*>(input)->stream.get(), position, SEEK_SET) == 0 ? 0 : 1;
}
heif_reader_grow_status heif_wait_for_size(std::int64_t target, void* input) {
  const bool within = target >= 0 && static_cast<std::uint64_t>(target) <= static_cast<HeifInput*>(input)->length;
  return within ? heif_reader_grow_status_size_reached : heif_reader_grow_status_size_beyond_eof;
}
constexpr heif_reader heif_file_reader{1, heif_position, heif_read, heif_seek, heif_wait_for_size};

using HeifHandle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;

// One decoded image item as the library holds it: RGB rows, or RGBA when the item has
// alpha, turned by the item's own transforms.
struct DecodedItem {
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image{nullptr, heif_image_release};
  const std::uint8_t* plane = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t channels = 3;
  bool premultiplied = false;
};

std::expected<DecodedItem, ImagingError> decode_item(heif_image_handle* handle) {
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                   heif_decoding_options_free);
  if (!options) return std::unexpected(ImagingError{"Cannot allocate decoding options", out_of_memory});
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 1;
  DecodedItem item;
  // Without alpha, RGB spares the library a quarter of its conversion's writes.
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  item.channels = alpha ? 4 : 3;
  heif_image* decoded = nullptr;
  const heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                             alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                             options.get());
  item.image.reset(decoded);
  if (error.code != heif_error_Ok) return std::unexpected(heif_failure(error));
  if (!decoded) return std::unexpected(ImagingError{"The decoder gave no picture", bad_image});
  const int width = heif_image_get_width(decoded, heif_channel_interleaved);
  const int height = heif_image_get_height(decoded, heif_channel_interleaved);
  int stride = 0;
  item.plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  if (!item.plane || width <= 0 || height <= 0 || stride < width * static_cast<int>(item.channels)) {
    return std::unexpected(ImagingError{"The decoder gave no RGB picture", bad_image});
  }
  item.width = static_cast<std::uint32_t>(width);
  item.height = static_cast<std::uint32_t>(height);
  item.stride = static_cast<std::size_t>(stride);
  item.premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
  return item;
}

void unpremultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    if (alpha == 0 || alpha == 255) continue;
    for (int c = 0; c < 3; ++c) {
      rgba[i + c] = static_cast<std::uint8_t>(std::min(255U, (rgba[i + c] * 255U + alpha / 2) / alpha));
    }
  }
}

// The item as straight RGBA, pixel for pixel.
Pixels copy_of(const DecodedItem& item) {
  Pixels target;
  target.width = item.width;
  target.height = item.height;
  target.full = {item.width, item.height};
  const std::size_t row = std::size_t{item.width} * 4;
  target.rgba.resize(row * item.height);
  for (std::uint32_t y = 0; y < item.height; ++y) {
    const std::uint8_t* source = item.plane + item.stride * y;
    std::uint8_t* out = target.rgba.data() + row * y;
    if (item.channels == 4) {
      std::memcpy(out, source, row);
      continue;
    }
    for (std::uint32_t x = 0; x < item.width; ++x, source += 3, out += 4) {
      out[0] = source[0];
      out[1] = source[1];
      out[2] = source[2];
      out[3] = 255;
    }
  }
  if (item.premultiplied) unpremultiply(target.rgba);
  return target;
}

// The item as straight RGBA, each output pixel the mean of a block of factor × factor
// pixels (fewer at the right and bottom edges), colour weighted by alpha as the
// caller's area scaler weighs it: the cheap first step that leaves the exact scaler a
// picture a little larger than its target.
Pixels pixels_of(const DecodedItem& item, std::uint32_t factor) {
  if (factor < 2) return copy_of(item);
  Pixels target;
  target.width = (item.width + factor - 1) / factor;
  target.height = (item.height + factor - 1) / factor;
  target.full = {item.width, item.height};
  target.rgba.resize(std::size_t{target.width} * target.height * 4);
  const std::uint32_t channels = item.channels;
  std::vector<std::uint64_t> sums(std::size_t{target.width} * 4);
  for (std::uint32_t out_y = 0; out_y < target.height; ++out_y) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint32_t top = out_y * factor;
    const std::uint32_t bottom = std::min(top + factor, item.height);
    for (std::uint32_t y = top; y < bottom; ++y) {
      const std::uint8_t* pixel = item.plane + item.stride * y;
      std::uint64_t* sum = sums.data();
      for (std::uint32_t left = 0; left < item.width; left += factor, sum += 4) {
        const std::uint32_t right = std::min(left + factor, item.width);
        for (std::uint32_t x = left; x < right; ++x, pixel += channels) {
          const std::uint32_t alpha = channels == 4 ? pixel[3] : 255;
          // Premultiplied colour already carries its alpha.
          const std::uint32_t weight = item.premultiplied ? 255 : alpha;
          sum[0] += std::uint32_t{pixel[0]} * weight;
          sum[1] += std::uint32_t{pixel[1]} * weight;
          sum[2] += std::uint32_t{pixel[2]} * weight;
          sum[3] += alpha;
        }
      }
    }
    std::uint8_t* out = target.rgba.data() + std::size_t{out_y} * target.width * 4;
    for (std::uint32_t out_x = 0; out_x < target.width; ++out_x, out += 4) {
      const std::uint64_t* sum = sums.data() + std::size_t{out_x} * 4;
      const std::uint64_t count = std::uint64_t{std::min(factor, item.width - out_x * factor)} * (bottom - top);
      const std::uint64_t alpha = sum[3];
      for (int c = 0; c < 3; ++c) {
        out[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (sum[c] + alpha / 2) / alpha));
      }
      out[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
    }
  }
  return target;
}

class HeifDecoder final : public Decoder {
 public:
  HeifDecoder(heif_context* context, HeifInput input) : input_(std::move(input)), context_(context) {}
  ~HeifDecoder() override {
    if (handle_) heif_image_handle_release(handle_);
    heif_context_free(context_);
  }
  HeifDecoder(const HeifDecoder&) = delete;
  HeifDecoder& operator=(const HeifDecoder&) = delete;

  FrameSize size() const override {
    return {static_cast<std::uint32_t>(heif_image_handle_get_width(handle_)),
            static_cast<std::uint32_t>(heif_image_handle_get_height(handle_))};
  }
  bool turns_itself() const override { return true; }

  // HEVC and AV1 have no reduced-resolution decode: with `at_least`, a thumbnail item
  // that may stand in is decoded instead, else the whole picture is decoded and shrunk.
  std::expected<Pixels, ImagingError> decode(std::optional<FrameSize> at_least) override {
    if (at_least) {
      if (HeifHandle thumbnail = thumbnail_item(*at_least)) {
        if (auto item = decode_item(thumbnail.get())) {
          Pixels pixels = copy_of(*item);
          pixels.full = size();
          return pixels;
        }
      }
    }
    auto item = decode_item(handle_);
    if (!item) return std::unexpected(item.error());
    std::uint32_t factor = 1;
    if (at_least) {
      factor = std::max(1U, std::min(item->width / std::max(at_least->width, 1U),
                                     item->height / std::max(at_least->height, 1U)));
    }
    return pixels_of(*item, factor);
  }

 private:
  // The smallest of the primary image's thumbnail items that may stand in for it. Its
  // sides, like the primary's, are those after its own transforms, so a thumbnail
  // turned otherwise than the primary fails the aspect test.
  HeifHandle thumbnail_item(FrameSize wanted) const {
    HeifHandle best(nullptr, heif_image_handle_release);
    const int count = heif_image_handle_get_number_of_thumbnails(handle_);
    if (count <= 0) return best;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(handle_, ids.data(), count);
    std::uint64_t best_area = 0;
    for (int i = 0; i < listed; ++i) {
      heif_image_handle* found = nullptr;
      if (heif_image_handle_get_thumbnail(handle_, ids[static_cast<std::size_t>(i)], &found).code != heif_error_Ok) {
        continue;
      }
      HeifHandle thumbnail(found, heif_image_handle_release);
      const FrameSize sides{static_cast<std::uint32_t>(std::max(heif_image_handle_get_width(found), 0)),
                            static_cast<std::uint32_t>(std::max(heif_image_handle_get_height(found), 0))};
      const std::uint64_t area = std::uint64_t{sides.width} * sides.height;
      if (!may_stand_in(sides, size(), wanted) || (best && area >= best_area)) continue;
      best = std::move(thumbnail);
      best_area = area;
    }
    return best;
  }

  HeifInput input_;  // read by context_ until it is freed
  heif_context* context_;
  heif_image_handle* handle_ = nullptr;

  friend std::expected<std::unique_ptr<Decoder>, ImagingError> open_heif(const OpenedFile& opened);
};

std::expected<std::unique_ptr<Decoder>, ImagingError> open_heif(const OpenedFile& opened) {
  auto stream = stream_of(opened);
  if (!stream) return std::unexpected(stream.error());
  heif_context* context = heif_context_alloc();
  if (!context) return std::unexpected(ImagingError{"Cannot create a HEIF context", out_of_memory});
  auto decoder = std::make_unique<HeifDecoder>(context, HeifInput{std::move(*stream), opened.length});
  heif_error error = heif_context_read_from_reader(context, &heif_file_reader, &decoder->input_, nullptr);
  if (error.code != heif_error_Ok) return std::unexpected(heif_failure(error));
  error = heif_context_get_primary_image_handle(context, &decoder->handle_);
  if (error.code != heif_error_Ok) return std::unexpected(heif_failure(error));
  return decoder;
}

// ---- JPEG (libjpeg-turbo, DCT scaling) ----

class JpegDecoder final : public Decoder {
 public:
  JpegDecoder(std::vector<std::uint8_t> bytes, jpeg::Header header) : bytes_(std::move(bytes)), header_(header) {}
  FrameSize size() const override { return {header_.width, header_.height}; }

  std::expected<Pixels, ImagingError> decode(std::optional<FrameSize> at_least) override {
    std::optional<jpeg::Header> wanted;
    if (at_least) wanted = jpeg::Header{at_least->width, at_least->height};
    // The caller's pixel budget bounds the size already; no further byte limit here.
    auto image = jpeg::decode(bytes_, wanted, ~std::uint64_t{0});
    if (!image) return std::unexpected(ImagingError{image.error(), bad_image});
    return Pixels{std::move(image->rgba), image->width, image->height, {image->full.width, image->full.height}};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  jpeg::Header header_;
};

std::expected<std::unique_ptr<Decoder>, ImagingError> open_jpeg(OpenedFile& opened) {
  if (opened.length > largest_jpeg_file) return std::unexpected(ImagingError{"The file is too large", out_of_memory});
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened.length));
  auto count = opened.file.read_fully(std::as_writable_bytes(std::span(bytes)));
  if (!count) return std::unexpected(read_failure(count.error()));
  bytes.resize(*count);
  auto header = jpeg::read_header(bytes);
  if (!header) return std::unexpected(ImagingError{header.error(), component_not_found});
  return std::make_unique<JpegDecoder>(std::move(bytes), *header);
}

std::string trimmed_message(const ImagingError& error) {
  std::string message = error.message;
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  return message;
}

}  // namespace

std::uint32_t code_of_errno(int error) { return 0x80070000U | (static_cast<std::uint32_t>(error) & 0xFFFFU); }

std::string reason_text(const ImagingError& error) {
  const std::string message = trimmed_message(error);
  return message.empty() ? fmt::format("0x{:08X}", error.code) : message;
}

std::string error_text(const ImagingError& error) {
  const std::string message = trimmed_message(error);
  if (message.empty()) return fmt::format("0x{:08X}", error.code);
  return fmt::format("{} (0x{:08X})", message, error.code);
}

std::expected<Source, ImagingError> Source::open(const std::string& path, Codec codec) {
  // The libraries' own open failures say little; the system's I/O text says why.
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  std::expected<std::unique_ptr<Decoder>, ImagingError> decoder;
  switch (codec) {
    case Codec::camera_raw:
      decoder = open_raw(*opened);
      break;
    case Codec::heif:
      decoder = open_heif(*opened);
      break;
    case Codec::jpeg:
      decoder = open_jpeg(*opened);
      break;
  }
  if (!decoder) return std::unexpected(decoder.error());
  return Source(std::move(*decoder));
}

Source::Source(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
Source::Source(Source&&) noexcept = default;
Source& Source::operator=(Source&&) noexcept = default;
Source::~Source() = default;

FrameSize Source::size() const { return decoder_->size(); }
bool Source::turns_itself() const { return decoder_->turns_itself(); }
std::expected<Pixels, ImagingError> Source::decode(std::optional<FrameSize> at_least) {
  return decoder_->decode(at_least);
}

}  // namespace platform::imaging
