#include "image/workspace.h"

#include "image/config_decoder.h"

namespace torvex::image {

ImageWorkspace::ImageWorkspace() {
  image.fill(0xFF);
  for (int n = 1; n <= kDecoderInstances; ++n) {
    const Template t = Instance(n).tmpl;
    if (t != Template::None) configBlocks[static_cast<std::size_t>(n)] = TemplateWords(t);
  }
}

// Instances 17 and 18 (the 14-bit chips with 8 K and 4 K words) keep one block between them.
ConfigBlock& ImageWorkspace::BlockOf(int instance) {
  return configBlocks[static_cast<std::size_t>(instance == 18 ? 17 : instance)];
}

const ConfigBlock& ImageWorkspace::BlockOf(int instance) const {
  return configBlocks[static_cast<std::size_t>(instance == 18 ? 17 : instance)];
}

}  // namespace torvex::image
