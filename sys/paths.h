#pragma once
namespace halvex::sys {}
