# Homebrew formula for Aeridon, kept in the project's own repository so that it serves as a tap:
#
#   brew tap aeridon/aeridon https://github.com/aeridon/aeridon
#   brew install aeridon
#
# `brew install --HEAD aeridon` builds the newest commit. The stable url and sha256 are filled in
# by the release that first publishes a tarball (see .github/workflows/release.yml).
class Aeridon < Formula
  desc "Command-line fan control for Macs, Intel and Apple Silicon"
  homepage "https://github.com/aeridon/aeridon"
  url "https://github.com/aeridon/aeridon/archive/refs/tags/v0.1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license "MIT"
  head "https://github.com/aeridon/aeridon.git", branch: "main"

  depends_on "cmake" => :build
  depends_on :macos

  def install
    # The tool alone: the tests need GoogleTest and the simulator, which a user does not.
    system "cmake", "-S", ".", "-B", "build", "-DAERIDON_PLATFORM=iokit",
           "-DAERIDON_BUILD_TESTS=OFF", "-DCMAKE_BUILD_TYPE=Release", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  # cmake --install puts the completions where each shell looks under the prefix:
  # share/zsh/site-functions, share/bash-completion/completions and
  # share/fish/vendor_completions.d, which Homebrew links for each shell.

  def caveats
    <<~EOS
      Writing to the SMC needs root; `aeridon auto` always gives every fan back to the system.
      The service runs as root, so it must not run a binary under Homebrew's prefix, which
      belongs to you: copy it where only root can write, then install the service from there:
        sudo install -d -o root -g wheel -m 755 /Library/PrivilegedHelperTools
        sudo install -o root -g wheel -m 755 "$(realpath #{opt_bin}/aeridon)" /Library/PrivilegedHelperTools/aeridon
        sudo /Library/PrivilegedHelperTools/aeridon service install
    EOS
  end

  test do
    assert_match version.to_s, shell_output("#{bin}/aeridon --version")
    assert_match "Usage: aeridon", shell_output("#{bin}/aeridon --help")
  end
end
