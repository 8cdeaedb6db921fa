import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import { installBridge } from './bridge.js';
import './style.css';

installBridge();
// No StrictMode: its doubled effects would send the start-up calls to the shell twice.
createRoot(document.getElementById('root')).render(<App />);
