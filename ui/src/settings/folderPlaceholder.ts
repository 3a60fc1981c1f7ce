// Where a simulator run through Proton keeps its Documents folder on this system.
export const FOLDER_PLACEHOLDER = "~/.steam/steam/steamapps/compatdata/.../pfx/drive_c/users/steamuser/Documents/...";
