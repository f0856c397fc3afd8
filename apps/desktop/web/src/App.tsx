// The main interface's module. Loading it starts the command API module (and with it the
// start-up list_libraries call), which is why the gate loads it only after the first unlock.
import './api/api';
import './styles/main.css';
// The shared menus' and dialogs' sheet (the shortcut registry module's), loaded with the window.
import './shortcuts/shortcuts.css';
import { MainWindow } from './main/MainWindow';

export default MainWindow;
