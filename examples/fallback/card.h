// The panel's boot card and serial NOR flash behind the image-update
// library's storage seams, and the images of a package written onto the card
// in the order that keeps a cut-short update from ever looking bootable.
#pragma once
#include <cstdint>

namespace fallback {

// Binds the card seams to the block device card_path and the NOR sector
// erase to the flash node nor_path. The paths must outlive the binding; each
// operation opens its device, works and closes it again. Card writes are
// synchronous, so they reach the card in the order they are made.
void bind_storage(const char* card_path, const char* nor_path);

// The images of a package, in the order they are written: the kernel last,
// since its first sector is what makes the card bootable.
enum class Image { kBootloader, kRootFs, kKernel };

struct ImageFile {
  Image image;
  const char* name;  // file name in the package
};
inline constexpr ImageFile kImages[] = {
    {Image::kBootloader, "bootloader.img"},
    {Image::kRootFs, "rootfs.ext4"},
    {Image::kKernel, "kernel.img"},
};

// Bytes the image's region on the card holds.
std::int64_t room(Image image);

// Writes the image file at path to its region with the storage writer, one
// chunk of kChunkBytes a call. false when the file can't be read or a write
// fails; what was written stays.
inline constexpr std::int32_t kChunkBytes = 1 << 20;
bool write_image(Image image, const char* path);

}  // namespace fallback
