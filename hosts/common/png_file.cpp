#include "hosts/common/png_file.h"

#include <png.h>
#include <zlib.h>

#include <memory>
#include <vector>

namespace hostkit {
namespace {

// libpng's own handlers print to standard error; a failed write is the
// caller's to report, in one line of its own.
[[noreturn]] void QuietError(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
void QuietWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// What one PNG holds: its rows, ready, and how to read them.
struct PngLayout {
  int width;
  int height;
  int depth;                              // bits a pixel (a palette's) or a channel
  int colour_type;                        // PNG_COLOR_TYPE_PALETTE or PNG_COLOR_TYPE_RGB
  const std::vector<png_color>* palette;  // for a palette's only
  png_bytepp rows;
  int transforms;
};

// Everything this function owns lives in libpng's structures, so that
// libpng's longjmp out of a failure leaves nothing of ours half-built.
bool WriteRows(std::FILE* stream, const PngLayout& layout) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  if (png == nullptr)
    return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, stream);
  png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width),
               static_cast<png_uint_32>(layout.height), layout.depth, layout.colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout.palette != nullptr)
    png_set_PLTE(png, info, layout.palette->data(), static_cast<int>(layout.palette->size()));
  // A picture of the screen, runs of few colours, compresses nearly as
  // well at zlib's fastest level, in half the time of its default (and a
  // screenshot taken while the show goes on keeps its pause short).
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_rows(png, info, layout.rows);
  png_write_png(png, info, layout.transforms, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::ferror(stream) == 0;
}

}  // namespace

bool WritePalettePng(std::FILE* stream, int width, int height, const uint8_t* indices,
                     const std::vector<Rgb8>& colours) {
  if (colours.empty() || colours.size() > 256)
    return false;
  std::vector<png_color> palette(colours.size());
  for (size_t i = 0; i < colours.size(); ++i)
    palette[i] = {colours[i].red, colours[i].green, colours[i].blue};
  // As few bits a pixel as the colours need; libpng packs the rows, which
  // hold a byte a pixel.
  int depth = 1;
  while ((size_t{1} << depth) < colours.size())
    depth *= 2;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows[static_cast<size_t>(y)] =
        const_cast<png_bytep>(&indices[static_cast<size_t>(y) * static_cast<size_t>(width)]);
  }
  return WriteRows(stream, {width, height, depth, PNG_COLOR_TYPE_PALETTE, &palette, rows.data(),
                            depth < 8 ? PNG_TRANSFORM_PACKING : PNG_TRANSFORM_IDENTITY});
}

bool WriteRgbPng(std::FILE* stream, int width, int height, const uint8_t* rgb) {
  const size_t stride = static_cast<size_t>(width) * 3;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = const_cast<png_bytep>(&rgb[y * stride]);
  return WriteRows(
      stream, {width, height, 8, PNG_COLOR_TYPE_RGB, nullptr, rows.data(), PNG_TRANSFORM_IDENTITY});
}

bool WriteScreenPng(std::FILE* stream, const pc::Machine& machine, Shape shape,
                    pc::Nanoseconds at) {
  pc::DacIndexImage screen;
  pc::RenderDacIndices(machine, at, screen);
  pc::DacIndexImage scaled;
  if (shape == Shape::kFourThree)
    pc::ScaleToAspect(screen, scaled);
  pc::DacIndexImage& picture = shape == Shape::kFourThree ? scaled : screen;
  ColourTable table;
  table.Begin(machine.dac());
  table.Use(picture.pixels.data(), picture.pixels.size());
  table.Finish();
  for (uint8_t& pixel : picture.pixels)
    pixel = table.index(pixel);
  return WritePalettePng(stream, picture.width, picture.height, picture.pixels.data(),
                         table.colours());
}

bool ReadPng(const std::string& path, pc::RgbImage& image, std::string* error) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&reader, path.c_str())) {
    *error = path + ": " + reader.message;
    return false;
  }
  reader.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(reader.width);
  image.height = static_cast<int>(reader.height);
  image.pixels.assign(PNG_IMAGE_SIZE(reader), 0);
  if (!png_image_finish_read(&reader, nullptr, image.pixels.data(), 0, nullptr)) {
    *error = path + ": " + reader.message;
    png_image_free(&reader);
    return false;
  }
  return true;
}

}  // namespace hostkit
