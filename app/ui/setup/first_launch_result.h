#pragma once
// How a first-configuration window ends: the workstation is configured, or the user put the
// configuration off for later.
enum class FirstLaunchResult { Configured, Skipped };
