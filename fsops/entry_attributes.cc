// Attribute rules. A link's own mode on Linux carries every permission bit, so the
// read-only and system rules never fire for links; they are applied uniformly anyway.
#include "fsops/entry_attributes.h"

namespace orvane {

std::uint32_t AttributeWord(mode_t own_mode, std::string_view reported_name,
                            bool leads_to_directory) {
  std::uint32_t attr = AttrArchive;
  const mode_t type = own_mode & S_IFMT;
  if (type == S_IFDIR) attr |= AttrDirectory;
  if (reported_name.size() >= 2 && reported_name[0] == '.' && reported_name[1] != '.') {
    attr |= AttrHidden;
  }
  if ((own_mode & S_IWUSR) == 0) attr |= AttrReadOnly;
  if (type == S_IFSOCK || type == S_IFBLK || type == S_IFCHR || type == S_IFIFO) {
    attr |= AttrSystem;
  }
  if (type == S_IFLNK) {
    attr |= AttrSymLink;
    if (leads_to_directory) attr |= AttrDirectory;
  }
  return attr;
}

}  // namespace orvane
