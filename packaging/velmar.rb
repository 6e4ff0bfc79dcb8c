# Homebrew formula for velmar: builds the release source tarball with CMake
# against macOS's own libcurl and installs the executable, velmar(1) and the
# bash, zsh and fish completions. Not yet tried on a Mac (see README.md).
class Velmar < Formula
  desc "Command-line client for an investment-research corpus service"
  homepage "https://example.com/velmar"
  # RELEASE: replace url, homepage and sha256 with the published source tarball
  # (e.g. made by `git archive --prefix=velmar-0.3.0/ -o velmar-0.3.0.tar.gz v0.3.0`)
  # and its `shasum -a 256`.
  url "https://example.com/velmar/releases/velmar-0.3.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  depends_on "cmake" => :build
  uses_from_macos "curl"

  def install
    system "cmake", "-S", ".", "-B", "build",
           "-DVELMAR_BUILD_TESTS=OFF",
           "-DVELMAR_DEBIAN_LAYOUT=OFF",
           "-DVELMAR_VERSION=v#{version}",
           *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
    # Homebrew's bash-completion looks in etc/bash_completion.d; the man page,
    # zsh (share/zsh/site-functions) and fish files are already where it looks.
    bash_completion.install share/"bash-completion/completions/velmar"
  end

  test do
    assert_equal "velmar v#{version}\n", shell_output("#{bin}/velmar version")
    output = shell_output("#{bin}/velmar --no-such-flag 2>&1", 1)
    assert_match "命令用法错误：unknown flag: --no-such-flag", output
    assert_match "Usage:", output
  end
end
