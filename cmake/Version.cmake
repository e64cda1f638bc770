# The release the program carries, "5.2 Build 737.0 Rel": the Debian
# package's version and the Windows program's version resource.
set(NV_VERSION 5.2.737.0)
